// discwright: the disc-burning program.
#include "burner/StartUp.h"

int main(int argc, char** argv) {
  TDiscwrightApplication app(argc, argv);
  return RunDiscwright(app);
}
