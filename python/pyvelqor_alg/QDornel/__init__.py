"""QDornel algorithms."""
