// A GTK program that owns the CLIPBOARD with the text of a file, as any GTK application that copied
// it: GTK offers the text in all its encodings (UTF8_STRING, COMPOUND_TEXT, TEXT, STRING, text/plain,
// text/plain;charset=utf-8) and serves large ones incrementally. It prints "owned" once it owns the
// clipboard and "lost" when another program takes it, and runs until it is ended.
//
//   clip_owner <file>
#include <gtk/gtk.h>
#include <stdio.h>

static void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
    (void)clipboard;
    if (!owner) {
        printf("lost\n");
        fflush(stdout);
    }
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    gchar* text = NULL;
    gsize length = 0;
    if (!g_file_get_contents(argv[1], &text, &length, NULL)) return 1;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text, (gint)length);
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(on_owner_change), NULL);
    printf("owned\n");
    fflush(stdout);
    gtk_main();
    g_free(text);
    return 0;
}
