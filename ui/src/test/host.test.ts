import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostCommand, invoke } from '../host';

afterEach(() => {
  delete window.kelvora;
});

describe('invoke', () => {
  it('rejects with a plain message when no desktop host injected the bridge', async () => {
    await expect(invoke(HostCommand.desktopStatus, {})).rejects.toBe(
      'The desktop host is not available.',
    );
  });

  it('passes the command name and arguments through and resolves with the result', async () => {
    const bridge = vi.fn().mockResolvedValue('desktop-1234abcd');
    window.kelvora = { invoke: bridge };
    const change = {
      entityType: 'attendance',
      entityId: null,
      action: 'upsert',
      baseVersion: 0,
      payload: { student_id: 's1' },
    } as const;
    await expect(invoke(HostCommand.queueOfflineChange, change)).resolves.toBe('desktop-1234abcd');
    expect(bridge).toHaveBeenCalledWith('queue_offline_change', change);
  });

  it.each([
    [
      'a message string',
      () => Promise.reject('Local vault is unavailable.'),
      'Local vault is unavailable.',
    ],
    [
      'an Error',
      () => Promise.reject(new Error('Local vault is unavailable.')),
      'Local vault is unavailable.',
    ],
    [
      'a thrown string',
      () => {
        throw 'Local vault is unavailable.';
      },
      'Local vault is unavailable.',
    ],
    ['an object', () => Promise.reject({ code: 7 }), '{"code":7}'],
  ])('turns a rejection with %s into the message text', async (_case, behaviour, message) => {
    window.kelvora = { invoke: behaviour as () => Promise<unknown> };
    await expect(invoke(HostCommand.desktopStatus, {})).rejects.toBe(message);
  });

  it('names the host commands exactly', () => {
    expect(Object.values(HostCommand).sort()).toEqual([
      'check_connection',
      'check_for_updates',
      'desktop_login',
      'desktop_status',
      'discard_offline_change',
      'list_offline_changes',
      'local_logout',
      'local_workspace',
      'mark_history',
      'print_page',
      'queue_offline_change',
      'queue_offline_changes',
      'refresh_workspace',
      'revert_offline_changes',
      'save_csv_file',
      'set_auto_sync',
      'sync_batch',
      'sync_now',
    ]);
  });
});
