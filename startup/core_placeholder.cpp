// An empty function: calling it has no effect.
void kt_core_placeholder() {}
