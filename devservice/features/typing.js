// Typing notices. Each target type names who hears them: "dm" the partner; features that add
// conversations register their own type with services.typing.register(type, recipientsOf). Nobody
// hears a user they blocked or who blocked them.
import { HubError } from '../core/errors.js';

export const feature = { name: 'typing', needs: ['users', 'relations'], offers: ['typing'], setup };

export function setup({ hub, services, offer }) {
  const targets = new Map(); // targetType → (senderId, targetId) → recipient user ids

  offer('typing', {
    register(targetType, recipientsOf) {
      targets.set(targetType, recipientsOf);
    },
  });

  // A partner who would refuse the typist's messages does not hear them typing either.
  targets.set('dm', (senderId, targetId) =>
    targetId !== senderId && services.users.byId(targetId) && services.relations.mayMessage(senderId, targetId) ? [targetId] : [],
  );

  hub.method('Typing', (caller, targetType, targetId) => {
    const recipientsOf = typeof targetType === 'string' ? targets.get(targetType) : undefined;
    if (!recipientsOf) throw new HubError('Неизвестный тип беседы');
    if (!Number.isSafeInteger(targetId) || targetId < 1) throw new HubError('Некорректный идентификатор');
    const sender = services.users.byId(caller.userId);
    if (!sender) return;
    const payload = { userId: sender.id, nickname: sender.nickname, targetType, targetId };
    for (const recipient of recipientsOf(caller.userId, targetId)) {
      if (recipient !== caller.userId && services.relations.maySeeTyping(caller.userId, recipient)) {
        hub.sendToUser(recipient, 'UserTyping', payload);
      }
    }
  });
}
