// A GTK program that owns the CLIPBOARD with the text of a file, as any GTK application that copied
// it: GTK offers the text in all its encodings (UTF8_STRING, COMPOUND_TEXT, TEXT, STRING, text/plain,
// text/plain;charset=utf-8), converts it anew for each request and serves large answers
// incrementally. It prints "owned" once it owns the clipboard, "asked <target>" for each request of
// the text, and "lost" when another program takes the clipboard; it runs until it is ended.
//
//   clip_owner <file>
#include <gtk/gtk.h>
#include <stdio.h>

static gchar* text = NULL;
static gsize length = 0;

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

// What gtk_clipboard_set_text does for each request, told on standard output.
static void on_get(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer user) {
    (void)clipboard;
    (void)info;
    (void)user;
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    printf("asked %s\n", target);
    fflush(stdout);
    g_free(target);
    gtk_selection_data_set_text(data, text, (gint)length);
}

static void on_clear(GtkClipboard* clipboard, gpointer user) {
    (void)clipboard;
    (void)user;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    if (!g_file_get_contents(argv[1], &text, &length, NULL)) return 1;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(NULL, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_clipboard_set_with_data(clipboard, targets, (guint)n, on_get, on_clear, NULL);
    gtk_clipboard_set_can_store(clipboard, NULL, 0);
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    g_signal_connect(clipboard, "owner-change", G_CALLBACK(on_owner_change), NULL);
    printf("owned\n");
    fflush(stdout);
    gtk_main();
    g_free(text);
    return 0;
}
