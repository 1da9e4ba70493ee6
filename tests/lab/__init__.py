"""The test network: hosts in network namespaces, each with its own address, Wine prefix and servers."""

from .network import Host, Lab
from .paths import BUILD, ROOT
from .process import Process, wait_until

__all__ = ["BUILD", "ROOT", "Host", "Lab", "Process", "wait_until"]
