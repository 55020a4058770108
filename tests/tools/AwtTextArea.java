// A Java AWT text area (java.awt.TextArea, the toolkit's own control, not Swing's) for delivery
// tests: whenever its text or selection has changed it writes "<selection start> <selection end>\n<text>"
// to the report file (offsets in characters, code points; the file is replaced whole). AWT tells
// no caret moves, so the selection is looked at every 50 ms as well.
//
//   java -cp <folder> AwtTextArea <title> <report file>
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.TextArea;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.Timer;
import java.util.TimerTask;

public class AwtTextArea {
    private static String last = null;

    public static void main(String[] args) {
        EventQueue.invokeLater(() -> {
            Frame frame = new Frame(args[0]);
            TextArea area = new TextArea("", 20, 60, TextArea.SCROLLBARS_VERTICAL_ONLY);
            Path report = Paths.get(args[1]), part = Paths.get(args[1] + ".part");
            Runnable write = () -> {
                String text = area.getText();
                int start = text.codePointCount(0, Math.min(area.getSelectionStart(), text.length()));
                int end = text.codePointCount(0, Math.min(area.getSelectionEnd(), text.length()));
                String now = start + " " + end + "\n" + text;
                if (now.equals(last)) return;
                last = now;
                try {
                    Files.write(part, now.getBytes(StandardCharsets.UTF_8));
                    Files.move(part, report, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                } catch (IOException e) {
                    e.printStackTrace();
                }
            };
            area.addTextListener(e -> EventQueue.invokeLater(write));
            new Timer(true).schedule(new TimerTask() {
                public void run() { EventQueue.invokeLater(write); }
            }, 50, 50);
            frame.add(area);
            frame.pack();
            frame.addWindowListener(new WindowAdapter() {
                public void windowClosing(WindowEvent e) { System.exit(0); }
            });
            frame.setVisible(true);
            area.requestFocus();
            write.run();
        });
    }
}
