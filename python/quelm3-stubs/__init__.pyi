# Type stubs for the quelm3 extension module.
