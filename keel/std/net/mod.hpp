// Networking: addresses and their parser, name lookup, TCP and UDP.
#pragma once

#include "keel/std/net/ip_addr.hpp"
#include "keel/std/net/parser.hpp"
#include "keel/std/net/socket_addr.hpp"
#include "keel/std/net/tcp.hpp"
#include "keel/std/net/to_socket_addrs.hpp"
#include "keel/std/net/udp.hpp"
