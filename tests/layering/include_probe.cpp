// Compiled with PROBE_HEADER set to one header; whether it is found is the whole check.
#include PROBE_HEADER
