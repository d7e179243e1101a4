// The main of test programs without Qt's application object.
#include <functional>
#include <memory>

namespace orv::test {
int RunTestMain(int argc, char** argv, const std::function<std::shared_ptr<void>(int&, char**)>& startApplication);
}

int main(int argc, char** argv) { return orv::test::RunTestMain(argc, argv, nullptr); }
