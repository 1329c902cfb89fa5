// Web server and console framework: see the headers of this folder.
