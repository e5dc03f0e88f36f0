#include "traffic/driver.hpp"

namespace velmora::traffic {

void run(Console&) {}

} // namespace velmora::traffic
