/* The StatusNotifierItem peer: the floor window, whose "Show TrayIcon"
   button shows an Ayatana AppIndicator (the GTK 2 form of the library)
   with the program's four-item menu. Its icon is trayicon.png in the
   working directory, named through the indicator's icon theme path, as
   such programs ship theirs (the library takes names, not pixels). */
#include <libayatana-appindicator/app-indicator.h>

#include "floor_layout.h"

static void show_indicator(GtkButton* button, gpointer data) {
  (void)button;
  AppIndicator** indicator = data;
  if (*indicator == NULL) {
    char* here = g_get_current_dir();
    *indicator = app_indicator_new_with_path("bench-peer-appindicator", "trayicon",
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, here);
    g_free(here);
    GtkWidget* menu = gtk_menu_new();
    static const char* const items[] = {"Exit", "HideWnd", "ShowWnd", "About"};
    for (size_t i = 0; i < G_N_ELEMENTS(items); ++i) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(items[i]));
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(*indicator, GTK_MENU(menu));
    app_indicator_set_title(*indicator, "my tool tip");
  }
  app_indicator_set_status(*indicator, APP_INDICATOR_STATUS_ACTIVE);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  AppIndicator* indicator = NULL;
  GtkWidget* show = floor_show_window("Bench peer appindicator");
  g_signal_connect(show, "clicked", G_CALLBACK(show_indicator), &indicator);
  gtk_main();
  if (indicator != NULL) g_object_unref(indicator);
  return 0;
}
