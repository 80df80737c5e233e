/* A monitor library that only carries a version resource (monitor_*.rc), for the driver
 * versions the provisioning end-to-end run installs and stages. */
int arden_monitor_marker(void) { return 1; }
