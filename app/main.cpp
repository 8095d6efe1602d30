#include <exception>

#include "frmtest/frmtest.h"

int main(int argc, char** argv) {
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
