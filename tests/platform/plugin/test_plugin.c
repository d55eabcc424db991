/* A small shared library that the platform tests load and inspect. */

int korv_plugin_value = 41;
const char korv_plugin_name[] = "test plugin";

int korv_plugin_add(int a, int b)
{
    return a + b + korv_plugin_value;
}

__attribute__((weak)) int korv_plugin_weak(void)
{
    return 7;
}

/* Not exported: hidden visibility and file-local. */
__attribute__((visibility("hidden"))) int korv_plugin_hidden(void)
{
    return 1;
}

static int korv_plugin_local(void)
{
    return 2;
}

int korv_plugin_uses_local(void)
{
    return korv_plugin_local() + korv_plugin_hidden();
}

__thread int korv_plugin_tls;
