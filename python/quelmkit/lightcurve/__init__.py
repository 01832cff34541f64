"""Comet light curves from observers' magnitude estimates: the ICQ/COBS
record reader (icq), the reduction to r, Delta and phase angle (reduce), the
fits of H and n (fit), and the quelm-lightcurve command (command)."""
