#include <malloc.h>

#include <exception>

#include "frmtest/frmtest.h"

int main(int argc, char** argv) {
  // One malloc arena for every thread, set before there is a second. The
  // other threads are GLib's (the session bus's gdbus and gmain, the thread
  // pool's): each would get an arena of its own, whose free space stays
  // resident beside the main heap's.
  mallopt(M_ARENA_MAX, 1);
  platform::TApplication application(argc, argv);
  try {
    application.Initialize();
    application.CreateForm(frmKorvane);
    application.Run();
  } catch (...) {
    application.HandleException(std::current_exception());
    return 1;
  }
  return application.ExitStatus();
}
