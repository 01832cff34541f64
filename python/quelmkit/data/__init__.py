"""The user's data: element updates and their cache, the config file, the
observing sites, time zones, the user's directories and magnitude parameters.
The bundled element sample and constellation table sit in this folder too."""
