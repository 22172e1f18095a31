"""The submit command: runs a harness suite across a Slurm cluster's cards (slurm/submit)."""
