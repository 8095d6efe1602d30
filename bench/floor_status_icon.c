/* The tray floor: the floor window, whose "Show TrayIcon" button shows a
   GtkStatusIcon read from trayicon.ico in the working directory, as the
   program's button does. */
#include "floor_layout.h"

static void show_status_icon(GtkButton* button, gpointer data) {
  (void)button;
  GtkStatusIcon** icon = (GtkStatusIcon**)data;
  if (*icon == NULL) {
    *icon = gtk_status_icon_new_from_file("trayicon.ico");
    gtk_status_icon_set_tooltip_text(*icon, "my tool tip");
  }
  gtk_status_icon_set_visible(*icon, TRUE);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkStatusIcon* icon = NULL;
  GtkWidget* show = floor_show_window("Bench floor status icon");
  g_signal_connect(show, "clicked", G_CALLBACK(show_status_icon), &icon);
  gtk_main();
  if (icon != NULL) g_object_unref(icon);
  return 0;
}
