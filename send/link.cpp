// Telnet over TCP and child-command links.
#include "send/link.hpp"

namespace velmora::send {

std::unique_ptr<Link> open_telnet(const std::string&, std::uint16_t, std::chrono::milliseconds) {
    throw LinkError("telnet link not built yet");
}

std::unique_ptr<Link> open_command(const std::vector<std::string>&) {
    throw LinkError("command link not built yet");
}

} // namespace velmora::send
