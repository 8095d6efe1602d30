/* The repaint floor: the floor window, which while its check box is ticked
   loads laza.ico from the working directory with gdk-pixbuf and draws it at
   the client area's top-left corner on every expose, as the program does. */
#include "floor_layout.h"

static gboolean draw_icon(GtkWidget* window, GdkEventExpose* event, gpointer data) {
  (void)event;
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(data))) return FALSE;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file("laza.ico", NULL);
  if (icon == NULL) return FALSE;
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(window));
  gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(icon);
  return FALSE;
}

static void redraw(GtkToggleButton* check, gpointer window) {
  (void)check;
  gtk_widget_queue_draw(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* show = floor_show_window("Bench floor repaint");
  GtkWidget* window = gtk_widget_get_toplevel(show);
  GtkWidget* check = g_object_get_data(G_OBJECT(window), "check");
  g_signal_connect_after(window, "expose-event", G_CALLBACK(draw_icon), check);
  g_signal_connect(check, "toggled", G_CALLBACK(redraw), window);
  gtk_main();
  return 0;
}
