// The answers of the program's own commands and the payloads of its events, as the native side
// serialises them. A fake answer of another form would let the page pass against a program that
// does not exist, so the fake bridge reports every answer and event that does not match.
const isText = (value) => typeof value === 'string';
const isNull = (value) => value === null;
const isBoolean = (value) => typeof value === 'boolean';
const isCount = (value) => Number.isInteger(value) && value >= 0;

// An object with exactly these keys, in this order, each value passing its check.
function record(fields) {
  const keys = Object.keys(fields);
  return (value) =>
    value !== null && typeof value === 'object' && !Array.isArray(value) &&
    JSON.stringify(Object.keys(value)) === JSON.stringify(keys) &&
    keys.every((key) => fields[key](value[key]));
}

const clipSaved = record({ output_path: isText });
const monitorInfo = record({ index: isCount, name: isText, width: isCount, height: isCount, is_primary: isBoolean });

export const commandAnswers = {
  greet: isText,
  list_monitors: (value) => Array.isArray(value) && value.every(monitorInfo),
  start_recording: isText, // the path of the file being recorded
  stop_recording: isNull,
  recording_active: isBoolean,
  start_replay_buffer: isNull,
  stop_replay_buffer: isNull,
  save_replay_clip: clipSaved,
};

export const eventPayloads = {
  'replay-clip-saved': clipSaved,
};
