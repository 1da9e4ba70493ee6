#include "engine/net/pending_connection.h"

#include "engine/net/async_network.h"

PendingConnection::~PendingConnection() {
  if (!listed_) return;
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  network.Run([&] { network.RemovePendingConnection(this); });
}
