"""Helpers shared by the tests, the fuzz corpus, the leak check and the benchmarks."""
