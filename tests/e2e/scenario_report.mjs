// What a scenario hands its test: each step's outcome, the session's error and the driver's log,
// as one JSON file. A failed step is kept and the later steps still run; the ones that need its
// outcome fail on their own.
import fs from 'node:fs';

export function scenarioReport(file) {
  const report = { steps: [] };
  return {
    report,
    async step(name, body) {
      const started = Date.now();
      try {
        report.steps.push({ name, ok: true, detail: (await body()) ?? null, ms: Date.now() - started });
      } catch (error) {
        report.steps.push({ name, ok: false, detail: String(error && error.stack ? error.stack : error) });
      }
    },
    // Takes what the session answered and writes the report.
    save({ error, driverLog }) {
      if (error) report.error = error;
      report.driverLog = driverLog;
      fs.writeFileSync(file, JSON.stringify(report, null, 2));
    },
  };
}
