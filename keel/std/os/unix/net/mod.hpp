// Unix-domain sockets: addresses, streams, listeners, datagrams and peer credentials.
#pragma once

#include "keel/std/os/unix/net/addr.hpp"
#include "keel/std/os/unix/net/sockets.hpp"
