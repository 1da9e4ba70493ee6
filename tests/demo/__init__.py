"""What scripts/demo runs: a small deployment in the test network, and the installer on a machine beside it."""
