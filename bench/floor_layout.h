/* The window both floor programs show: the same size, place, controls and
   captions as the program's main window, built the plainest GTK 2 way, so
   the benchmarks compare the program against what the toolkit itself costs
   for the same screen. */
#pragma once

#include <gtk/gtk.h>

static GtkWidget* floor_add_button(GtkWidget* fixed, const char* caption, int x, int y) {
  GtkWidget* button = gtk_button_new_with_label(caption);
  gtk_widget_set_size_request(button, 136, 33);
  gtk_fixed_put(GTK_FIXED(fixed), button, x, y);
  return button;
}

/* Builds and shows the window; returns its "Show TrayIcon" button. */
static GtkWidget* floor_show_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  /* Static gravity puts the client area, not the frame, at the position. */
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_STATIC);
  gtk_window_move(GTK_WINDOW(window), 1391, 210);
  gtk_window_set_default_size(GTK_WINDOW(window), 374, 238);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GtkWidget* show = floor_add_button(fixed, "Show TrayIcon", 208, 72);
  floor_add_button(fixed, "Hide TrayIcon", 208, 32);
  floor_add_button(fixed, "About Lunvesk", 208, 120);
  GtkWidget* check = gtk_check_button_new_with_label("Show myTrayIcon in  frame");
  gtk_widget_set_size_request(check, 201, 23);
  gtk_fixed_put(GTK_FIXED(fixed), check, 24, 176);
  /* For a floor that draws while it is ticked. */
  g_object_set_data(G_OBJECT(window), "check", check);
  gtk_widget_grab_focus(show);
  gtk_widget_show_all(window);
  return show;
}
