// Keeps the hosted library non-empty while its parts are added.
#include <windows.h>
