import type { LoginInput } from '../host';

interface Props {
  notice: string;
  fields: LoginInput;
  onFieldsChange: (fields: LoginInput) => void;
  onSignIn: () => void;
  signingIn: boolean;
}

const LOGO = '/kelvora-official-logo.png';

/** Shown while no workspace is held: the brand pane and the card that authorises this computer. */
export function SignInScreen({ notice, fields, onFieldsChange, onSignIn, signingIn }: Props) {
  const field = (name: keyof LoginInput) => (event: Event) =>
    onFieldsChange({ ...fields, [name]: (event.currentTarget as HTMLInputElement).value });

  return (
    <main class="auth-shell">
      <section class="brand-pane">
        <img class="official-logo auth-logo" src={LOGO} alt="Kelvora" />
        <p class="eyebrow">KELVORA DESKTOP</p>
        <h1>
          Work seamlessly.
          <br />
          Online or offline.
        </h1>
        <p>
          Fast, focused attendance and draft-score work for authorized school teams, with Kelvora
          Cloud always in control.
        </p>
        <ul>
          {[
            'Device-bound secure sign-in',
            'Student-by-student quick entry',
            'Safe offline queue and conflict review',
          ].map((item) => (
            <li key={item}>
              <span class="ok-badge" aria-hidden="true">
                OK
              </span>
              {item}
            </li>
          ))}
        </ul>
      </section>

      <section class="auth-card" aria-label="Sign in">
        <div class="logo-row">
          <img class="official-logo" src={LOGO} alt="" />
          <div>
            <strong>Kelvora</strong>
            <small>Desktop companion</small>
          </div>
        </div>
        <h2>Authorize this computer</h2>
        <p>
          Sign in once online. Your approved school workspace can then continue through temporary
          connectivity loss.
        </p>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            onSignIn();
          }}
        >
          <label>
            School email
            <input
              type="email"
              name="email"
              autocomplete="username"
              required
              value={fields.email}
              onInput={field('email')}
            />
          </label>
          <label>
            Password
            <input
              type="password"
              name="password"
              autocomplete="current-password"
              required
              value={fields.password}
              onInput={field('password')}
            />
          </label>
          <label>
            Device name
            <input
              type="text"
              name="device_name"
              maxLength={100}
              required
              value={fields.device_name}
              onInput={field('device_name')}
            />
          </label>
          <button type="submit" class="primary" aria-busy={signingIn}>
            Securely sign in
          </button>
        </form>
        <p class="notice" role="status" aria-live="polite">
          {notice}
        </p>
        <small>
          Payments, result publication, locks, roles and PIN wallet actions stay online-only.
        </small>
      </section>
    </main>
  );
}
