/*
 * Holds the installed gateway in one atomic pointer, without owning it.
 */
#include "net/relaygateway.h"

#include <atomic>

namespace {

std::atomic<RelayGateway*> s_gateway{ nullptr };

} // namespace

void RelayGateway::install(RelayGateway* gateway) { s_gateway = gateway; }

RelayGateway* RelayGateway::get() { return s_gateway; }
