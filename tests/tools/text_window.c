// A window for delivery tests: a text entry above a text view. On every change of either one's text
// or selection it writes "entry<TAB>start<TAB>end<TAB>text" and "view<TAB>start<TAB>end<TAB>text"
// lines (offsets in characters, texts with \n and \t escaped) to the report file, atomically.
//
//   text_window <title> <report file> [entry|view] [stall ms] [close|hide]
//   text_window <title> <report file> readonly <text>
//
// The third argument names the widget that gets the focus; "readonly" is the view with editing off,
// holding the text (as a program shows what cannot be changed: selectable, with a caret). With a stall, the window is held up
// for that long when it gets a paste key (Control+V, Shift+Insert) before it handles the key, as
// a window on a busy machine is: it reads its next events (a window manager's ping among them)
// and asks for the clipboard's text only after that. With "close" the window is destroyed when it
// gets a paste key (after the stall), with "hide" it is hidden (unmapped) then, without asking
// for the clipboard's text.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

static const char* report_path;
static GtkWidget* entry;
static GtkWidget* view;

static void put_escaped(FILE* f, const char* s) {
    for (; *s; ++s) {
        if (*s == '\n') fputs("\\n", f);
        else if (*s == '\t') fputs("\\t", f);
        else if (*s == '\\') fputs("\\\\", f);
        else fputc(*s, f);
    }
}

static void report(void) {
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", report_path);
    FILE* f = fopen(tmp, "w");
    if (!f) return;
    gint s = 0, e = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &s, &e)) s = e = gtk_editable_get_position(GTK_EDITABLE(entry));
    fprintf(f, "entry\t%d\t%d\t", s, e);
    put_escaped(f, gtk_entry_get_text(GTK_ENTRY(entry)));
    fputc('\n', f);
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter a, z;
    gtk_text_buffer_get_selection_bounds(b, &a, &z);
    fprintf(f, "view\t%d\t%d\t", gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&z));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(b, &start, &end);
    gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
    put_escaped(f, text);
    g_free(text);
    fputc('\n', f);
    fclose(f);
    rename(tmp, report_path);
}

static void on_change(void) { report(); }

static gulong paste_stall_ms;
static const char* on_paste = "";
static GtkWidget* window;

static gboolean on_key(GtkWidget* widget, GdkEventKey* key, gpointer data) {
    (void)widget;
    (void)data;
    const gboolean paste = ((key->state & GDK_CONTROL_MASK) && (key->keyval == GDK_KEY_v || key->keyval == GDK_KEY_V)) ||
                           ((key->state & GDK_SHIFT_MASK) && key->keyval == GDK_KEY_Insert);
    if (!paste) return FALSE;
    g_usleep(paste_stall_ms * 1000);
    if (strcmp(on_paste, "close") == 0) {
        gtk_widget_destroy(window);
        return TRUE;
    }
    if (strcmp(on_paste, "hide") == 0) {
        gtk_widget_hide(window);
        return TRUE;
    }
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3) return 2;
    report_path = argv[2];
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    entry = gtk_entry_new();
    view = gtk_text_view_new();
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(entry, "changed", G_CALLBACK(on_change), NULL);
    g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(on_change), NULL);
    g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(on_change), NULL);
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    g_signal_connect(b, "changed", G_CALLBACK(on_change), NULL);
    g_signal_connect(b, "mark-set", G_CALLBACK(on_change), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    const gboolean read_only = argc > 4 && strcmp(argv[3], "readonly") == 0;
    if (read_only) {
        gtk_text_buffer_set_text(b, argv[4], -1);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), TRUE);
    } else {
        paste_stall_ms = argc > 4 ? strtoul(argv[4], NULL, 10) : 0;
        on_paste = argc > 5 ? argv[5] : "";
    }
    if (paste_stall_ms || *on_paste) g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(read_only || (argc > 3 && strcmp(argv[3], "view") == 0) ? view : entry);
    report();
    gtk_main();
    return 0;
}
