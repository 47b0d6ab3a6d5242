import { expect, test } from 'vitest';
import { invoke } from '../core.js';
test('invoke without a bridge rejects with a plain text', async () => {
  await expect(invoke('greet')).rejects.toBe('the command bridge is not available');
});
