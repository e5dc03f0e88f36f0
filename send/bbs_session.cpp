// The BBS dialogue.
#include "send/bbs_session.hpp"

#include <utility>

namespace velmora::send {

BbsSession::BbsSession(Link& link, SessionOptions options) : link_(link), options_(std::move(options)) {}

void BbsSession::log_in() { throw LoginError("session not built yet"); }

Delivery BbsSession::send(const OutgoingMessage&) { throw LinkError("session not built yet"); }

void BbsSession::log_out() { link_.send("B\r"); }

} // namespace velmora::send
