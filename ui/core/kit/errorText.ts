/** The message of a failed action: the service's text, else the fallback ("Ошибка"). */
export const errorText = (error: unknown, fallback = 'Ошибка') => (error instanceof Error && error.message ? error.message : fallback);
