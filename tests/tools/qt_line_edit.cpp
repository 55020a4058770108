// A Qt 5 line edit (QLineEdit) for delivery tests: after every change of its text or selection it
// writes "<selection start> <selection end>\n<text>" to the report file (offsets in characters,
// code points; the file is replaced whole).
//
//   qt_line_edit <title> <report file>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>

namespace {

// The number of code points in the first `units` UTF-16 units of the text.
int code_points(const QString& text, int units) { return text.left(units).toUcs4().size(); }

void report(const QLineEdit& edit, const QString& path) {
    const QString text = edit.text();
    int start = edit.cursorPosition(), end = start;
    if (edit.hasSelectedText()) {
        start = edit.selectionStart();
        end = start + edit.selectedText().size();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QString("%1 %2\n").arg(code_points(text, start)).arg(code_points(text, end)).toUtf8());
    file.write(text.toUtf8());
    file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    QLineEdit edit;
    edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    edit.setMinimumWidth(900);
    const auto write = [&] { report(edit, path); };
    QObject::connect(&edit, &QLineEdit::textChanged, write);
    QObject::connect(&edit, &QLineEdit::selectionChanged, write);
    QObject::connect(&edit, &QLineEdit::cursorPositionChanged, write);
    edit.show();
    edit.setFocus();
    write();
    return app.exec();
}
