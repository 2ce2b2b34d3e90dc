// Lint of the pages: TypeScript's recommended rules, the rules of hooks and their dependency lists,
// no `any` (service records and hub payloads are typed where they are read), and the floors of the
// pages: each folder imports only the floors below it (ui/README.md).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The floors from the top: app, then messaging, calls, music, and core under them all. A relative
// import that climbs out of its folder into a floor above is refused.
const FLOORS = ['app', 'messaging', 'calls', 'music'];
function floorBelow(folder, above) {
  return {
    files: [`ui/${folder}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${above.join('|')})(/|$)`,
              message: `ui/${folder} sits below ${above.map((name) => `ui/${name}`).join(', ')} and must not import from there.`,
            },
          ],
        },
      ],
    },
  };
}

export default tseslint.config(
  { ignores: ['dist/**', 'build/**', 'node_modules/**', 'ui/overlay/**'] },
  {
    files: ['ui/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-explicit-any': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  ...FLOORS.slice(1).map((folder, index) => floorBelow(folder, FLOORS.slice(0, index + 1))),
  floorBelow('core', FLOORS),
);
