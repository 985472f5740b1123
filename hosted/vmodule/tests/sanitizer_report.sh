#!/bin/sh
# Stands in for a virtual module that prints everything a test looks for and
# then ends with a sanitizer's report and its exit status.
cat >/dev/null
echo "vmodule: shut down"
echo "==1==ERROR: LeakSanitizer: detected memory leaks" >&2
exit 23
