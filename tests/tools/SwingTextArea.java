// A Java Swing text area for delivery tests: after every change of its text or caret it writes
// "<selection start> <selection end>\n<text>" to the report file (offsets in characters, code
// points; the file is replaced whole).
//
//   java -cp <folder> SwingTextArea <title> <report file>
import java.awt.EventQueue;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import javax.swing.*;
import javax.swing.event.*;

public class SwingTextArea {
    public static void main(String[] args) {
        EventQueue.invokeLater(() -> {
            JFrame frame = new JFrame(args[0]);
            JTextArea area = new JTextArea(20, 60);
            Path report = Paths.get(args[1]), part = Paths.get(args[1] + ".part");
            Runnable write = () -> {
                String text = area.getText();
                int start = text.codePointCount(0, Math.min(area.getSelectionStart(), text.length()));
                int end = text.codePointCount(0, Math.min(area.getSelectionEnd(), text.length()));
                try {
                    Files.write(part, (start + " " + end + "\n" + text).getBytes(StandardCharsets.UTF_8));
                    Files.move(part, report, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                } catch (IOException e) {
                    e.printStackTrace();
                }
            };
            area.addCaretListener(e -> write.run());
            area.getDocument().addDocumentListener(new DocumentListener() {
                public void insertUpdate(DocumentEvent e) { EventQueue.invokeLater(write); }
                public void removeUpdate(DocumentEvent e) { EventQueue.invokeLater(write); }
                public void changedUpdate(DocumentEvent e) { EventQueue.invokeLater(write); }
            });
            frame.add(new JScrollPane(area));
            frame.pack();
            frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            frame.setVisible(true);
            area.requestFocusInWindow();
            write.run();
        });
    }
}
