/* The start-up benchmark's baseline: the least a GTK + WebKitGTK program does to show a page in a
 * window of the main window's size. Its title is its only argument; it runs until it is ended. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
                            "<body><h1>A bare window</h1><p>Nothing but a page.</p></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 680, 570);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
