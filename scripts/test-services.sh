# Sourced by scripts/test.sh: starts the services that tests need, appending each PID to
# service_pids so that test.sh stops them on exit.
