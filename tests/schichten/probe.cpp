// Includes one header through the include path of one library; the build of
// this file is the check.
#include TORVI_PROBE_KOPF
