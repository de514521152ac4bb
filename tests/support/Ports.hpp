#pragma once
// Loopback ports for the tests.

// A loopback TCP port that was free a moment ago and that nobody listens on:
// connections to it are refused until something binds it.
int FreeTcpPort();
