import os
import sys

# The shared routine table lives beside the tests.
sys.path.insert(0, os.path.dirname(__file__))
