// Storage: see the headers of this folder.
