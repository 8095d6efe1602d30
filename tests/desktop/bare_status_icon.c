/* The bare status icon for the tray tests: the floor window of the
   benchmarks, whose "Show TrayIcon" and "Hide TrayIcon" buttons show and
   hide one GtkStatusIcon read from trayicon.ico, the plainest GTK 2 way.
   The window sits left of where the program's does, so both can be on one
   desktop. */
#include "floor_layout.h"

static GtkStatusIcon* icon;

static void show_status_icon(GtkButton* button, gpointer data) {
  (void)button;
  (void)data;
  if (icon == NULL) icon = gtk_status_icon_new_from_file("trayicon.ico");
  gtk_status_icon_set_visible(icon, TRUE);
}

static void hide_status_icon(GtkButton* button, gpointer data) {
  (void)button;
  (void)data;
  if (icon != NULL) gtk_status_icon_set_visible(icon, FALSE);
}

/* The floor window names only its Show button; Hide is the button whose
   caption says so. */
static void connect_hide(GtkWidget* widget, gpointer data) {
  (void)data;
  if (GTK_IS_BUTTON(widget) &&
      g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), "Hide TrayIcon") == 0) {
    g_signal_connect(widget, "clicked", G_CALLBACK(hide_status_icon), NULL);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* show = floor_show_window("Bare status icon");
  g_signal_connect(show, "clicked", G_CALLBACK(show_status_icon), NULL);
  gtk_container_foreach(GTK_CONTAINER(gtk_widget_get_parent(show)), connect_hide, NULL);
  gtk_window_move(GTK_WINDOW(gtk_widget_get_toplevel(show)), 391, 210);
  gtk_main();
  if (icon != NULL) g_object_unref(icon);
  return 0;
}
