// Shared test helpers are added here by each subsystem's tests.
