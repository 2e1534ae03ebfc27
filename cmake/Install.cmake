# Install rules and packaging (to be filled)
