// Defines one function with an empty body, so calling it changes nothing.
void kt_app_placeholder() {}
