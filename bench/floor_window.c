/* The start-up and memory floor: a bare GTK 2 window with the program's
   controls and nothing behind them. */
#include "floor_layout.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  floor_show_window("Bench floor window");
  gtk_main();
  return 0;
}
