# Ricoh Theta driver tests and their fake OSC camera live in their own folder.
add_subdirectory(ricoh)
