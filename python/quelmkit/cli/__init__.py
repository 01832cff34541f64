"""The quelm-ephem command: the parser and its checks (command), the run
over nights (runner), the output formats and columns, the plots, and the
process around them (console)."""
