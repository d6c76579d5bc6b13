"""ZIzivedi algorithms."""
