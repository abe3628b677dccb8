// The kit's button: always of type "button", in four variants.
import type { JSX } from 'preact';

export type ButtonVariant = 'secondary' | 'primary' | 'danger' | 'link';

export function Button({
  variant = 'secondary',
  class: extra,
  ...rest
}: { variant?: ButtonVariant } & Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "type">) {
  return <button type="button" class={`kit-button kit-button-${variant}${extra ? ` ${extra}` : ''}`} {...rest} />;
}
