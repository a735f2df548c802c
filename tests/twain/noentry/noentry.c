/* A library that carries the DSM's file name but exports no DSM_Entry. */
int qx_not_a_dsm(void) { return 42; }
