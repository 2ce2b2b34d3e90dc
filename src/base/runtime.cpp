#include "base/runtime.h"

namespace runtime {

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() { join(); }

void Runtime::join() {
    workers_.join();
    blocking_.join();
}

Runtime& global() {
    // Four workers keep several async commands in flight on two cores; sixteen blocking threads let
    // the page's burst of thumbnail requests run side by side.
    static Runtime instance(4, 16);
    return instance;
}

}  // namespace runtime
