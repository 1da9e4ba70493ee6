// Joins the two peer transports to the engine's TCP listener and UDP port. For the engine's API, while the network
// thread runs.
#pragma once

void StartPeerTransports();
// Takes no more connections, and closes the accepted ones that belong to no task yet.
void StopPeerTransports();
