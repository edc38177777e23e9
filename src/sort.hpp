#pragma once

// qsort comparison over two slots of a string list: strcmp of the strings
// they point to.
int string_sort_func(const void* first, const void* second);

// Prints the file's non-empty lines in ascending byte order, one per line.
void sort_command(const char* path);
